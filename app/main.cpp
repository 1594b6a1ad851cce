#include "CorvalenApp.h"

int main(int argc, char** argv)
{
    CCorvalenApp app;
    return app.fnInitInstance(argc, argv);
}
