#include "tools/wld2scn/wld2scn.h"

int main(int argc, char** argv) { return wld2scn::Main(argc, argv); }
