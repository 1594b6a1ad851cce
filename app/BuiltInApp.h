#pragma once

struct CBuiltInApp;

// The app the packager registered with the service and built into this program (CMake's
// CORVALEN_DEFAULT_CLIENT_ID, CORVALEN_DEFAULT_CLIENT_SECRET, CORVALEN_DEFAULT_REDIRECT_URI);
// empty fields when the build brings none. The settings file and the environment still win.
CBuiltInApp fnBuiltInApp();
// Whether the build brings an app: its values are never shown.
bool fnBuildCarriesApp();
