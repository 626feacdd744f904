// The shipper's counters as a Prometheus textfile.
#pragma once

#include <string>

class CShipper;

std::string ShipStatsText(const CShipper& shipper, bool databaseUp);
