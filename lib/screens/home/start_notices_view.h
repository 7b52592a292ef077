#pragma once

namespace corvelo {

// From now on the start notices (settings reset, deployment values replaced) show on screen,
// translated, in one snackbar; those found before show now.
void showStartNoticesOnScreen();

}  // namespace corvelo
