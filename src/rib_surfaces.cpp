#include "rib_surfaces.hpp"
