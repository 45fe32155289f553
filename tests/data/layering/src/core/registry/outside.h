#pragma once
// The core never leans on the shell, the harness or the application context.
#include <app_context/app_context.h>
#include "shell/main_window.h"
