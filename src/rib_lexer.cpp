#include "rib_lexer.hpp"
