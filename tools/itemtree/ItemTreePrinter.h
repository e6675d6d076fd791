#pragma once
// An item tree as readable text: one item a line, indented by depth, with its
// type code, quoted name, value and the attributes it keeps.

#include <ostream>

#include "analyzer/framework/ContainerItem.h"

void PrintItemTree(const Grandel::Item& item, std::ostream& out, int depth = 0);
