// Forced into the drvfb command's file helpers when they are built for the
// Windows test host: the C runtime there spells mkdir with one argument.
#pragma once
#include <direct.h>
#include <io.h>
#define mkdir(path, mode) _mkdir(path)
