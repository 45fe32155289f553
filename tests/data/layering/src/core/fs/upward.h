#pragma once
// A file layer that reaches up into the registry operations.
#include "core/registry/registry_store.h"
#include "core/util/result.h"
