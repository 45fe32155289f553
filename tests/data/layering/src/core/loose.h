#pragma once
// A file straight in src/core belongs to no level.
