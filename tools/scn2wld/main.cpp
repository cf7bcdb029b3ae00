#include <string>
#include <vector>

#include "tools/scn2wld/scn2wld.h"

int main(int argc, char** argv) {
    return scn2wld::RunScn2Wld(std::vector<std::string>(argv, argv + argc));
}
