#pragma once
// The same reach up, written with angle brackets.
#include <core/registry/registry_store.h>
#include <vector>
