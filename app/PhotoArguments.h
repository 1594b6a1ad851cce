#pragma once

#include <string>
#include <vector>

// The photos given directly on the command line, as a file manager's "Open with" gives them:
// when the first argument (after the program name) is an image file, judged by its first bytes,
// every argument is taken as a photo, in the order given. Empty when the first argument is not
// an image (it is then the photo list file, as before) or there is none. An argument after an
// image that is not an image itself goes into notImage (the first such one).
std::vector<std::string> fnDirectPhotos(int argc, char** argv, std::string& notImage);

// Whether path names a readable regular file whose first bytes are a JPEG, PNG or TIFF image.
bool fnIsImageFile(const std::string& path);
