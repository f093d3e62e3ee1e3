// The figures as tables: every system on every set, our time per stage
// beside a plain read of the frame, and where we stand against the target.
#pragma once

#include <string>
#include <vector>

#include "measure.h"

namespace peers {

struct Table {
    std::string title;
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    size_t label_columns = 1;   // the first columns name things; the rest are figures
};

// Tables of the figures; ours are the first system of each set.
std::vector<Table> reportTables(const std::vector<SetFigures> &sets);

// One line per target, for our first row (and the detection target for each
// of our rows): met or not, and on which sets.
std::vector<std::string> targetVerdicts(const std::vector<SetFigures> &sets);

// The machine the run was made on: CPU model and logical CPU count.
std::string machineLine();
// The processor and its logical CPUs.
std::string processorLine();

std::string asText(const Table &table);       // columns aligned with spaces
std::string asMarkdown(const Table &table);   // a GitHub-flavoured table

}  // namespace peers
