#pragma once
// The stored time now lives with the models; this path stays for the pages that include it.
#include "lib/models/date_time.h"
