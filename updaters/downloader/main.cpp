// Update.exe: the installer downloader of the suite.
#include "downloader/update.h"

int main(int argc, char** argv) { return downloader::RunDownloader(argc, argv); }
