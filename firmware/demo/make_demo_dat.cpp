// make_demo_dat FOLDER: writes the demo firmware images (one DAT file per image of the
// firmware table) into FOLDER, where the console looks for them.
#include "firmware/demo/DemoImages.h"

#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: make_demo_dat FOLDER\n";
        return 2;
    }
    std::string error;
    if (!demodat::writeDemoImages(argv[1], error))
    {
        std::cerr << "make_demo_dat: " << error << "\n";
        return 1;
    }
    return 0;
}
