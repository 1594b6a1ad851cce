#pragma once

// Loads the program's translation for the user's language (LANGUAGE, else LC_ALL, LC_MESSAGES or
// LANG) and Qt's own beside it, and connects fnTr (Tr.h) of the plain C++ layers to them. Call
// once the application object exists; English needs no file and stays as it is.
void fnInstallTranslations();
