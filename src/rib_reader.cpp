#include "rib_reader.hpp"
