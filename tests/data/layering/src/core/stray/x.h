#pragma once
// A folder that nobody placed in the table.
