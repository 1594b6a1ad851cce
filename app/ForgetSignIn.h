#pragma once

// `Corvalen --forget-sign-in`: removes the kept sign-in of the service and app the settings name
// from the desktop's keyring, without a window, and says on stdout what it removed. Nothing is
// sent to the service. Returns the exit status: 0 (removed, or nothing was kept), 1 when the
// keyring refused, 5 when the service settings cannot be used.
int fnForgetSignIn(int argc, char** argv);
