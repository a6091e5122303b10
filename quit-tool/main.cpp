/*
 * Entry point: hands its arguments to runStopwick and returns its result.
 */
#include "quit-tool/StopwickApp.h"

int main(int argc, char* argv[])
{
    return stopwick::runStopwick(argc, const_cast<const char**>(argv));
}
