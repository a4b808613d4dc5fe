#include "rib_geometry.hpp"
