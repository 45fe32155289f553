#pragma once
// Includes of its own folder, of the standard library and of libraries are
// always fine, in either form.
#include <nlohmann/json.hpp>
#include <string>

#include <core/util/text.h>
#include "core/util/result.h"
