#pragma once
// Paths that are not taken from src/ hide which folder they lean on.
#include <../util/result.h>
#include "../registry/registry_store.h"
#include "auth_store.h"
