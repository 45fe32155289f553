#pragma once
// Two subsystems of one level must not lean on each other.
#include "core/announcements/announcements.h"
#include "core/state/app_state.h"
