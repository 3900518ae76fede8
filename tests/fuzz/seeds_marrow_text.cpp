// Seeds for fuzz_marrow_text: list texts with includes and descriptions with every list.
#include "fuzz/seeds.h"

DV_FUZZ_SEEDS(marrow_text)
{
    return {
        "walk\r\n\r\n  run  \r\n#a\r\n#list\r\n",
        "#b\r\nidle\nlast",
        "// guard\r\nnpc idle base seqs \"blue team\" snd face\r\n"
        "{ skin red.tga 0head cloth \"c/x y\" arm }\r\n"
        "{ helmet.mpm HEAD top 1.5 visor.mpm HEAD }\r\n"
        "{ arm 2 leg 0 }\r\n\"the end\"",
        std::string("red.tga\r\nsub/b\0c", 17),
    };
}
