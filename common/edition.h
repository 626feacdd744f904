// Build-time edition and vendor constants.
#pragma once

#include <cstdint>

#ifndef KORVALIS_EDITION_NUM
#define KORVALIS_EDITION_NUM 50
#endif
#ifndef KORVALIS_KEP_VENDOR_ID
#define KORVALIS_KEP_VENDOR_ID 32473u
#endif

// Edition 4.3 writes two-digit years in date1..date3 and in log file stamps.
constexpr bool kEdition43 = KORVALIS_EDITION_NUM == 43;
constexpr const char* kVersionText = kEdition43 ? "Korvalis Version 4.3" : "Korvalis Version 5.0";

// Enterprise number whose Vendor-Specific attributes decode as client kind 1.
constexpr uint32_t KepVendorId = KORVALIS_KEP_VENDOR_ID;
