/*
 * Hands the command line to varnexcli::Main in AtExit teardown mode.
 */
#include "cli.h"

int main(int argc, char** argv)
{
    return varnexcli::Main(argc, argv, varnexcli::Teardown::AtExit);
}
