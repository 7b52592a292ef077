#include "lib/models/notebook.h"
