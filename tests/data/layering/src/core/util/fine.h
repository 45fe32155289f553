#pragma once
// Includes of its own folder are always fine.
#include "core/util/result.h"
