#pragma once
// Leans on a folder that nobody placed in the table.
#include "core/stray/x.h"
