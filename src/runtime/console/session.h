// The console's part in the start and the end of a run, for the run-time's
// own use: what the start-up records, the raw text of the run's reports,
// and the tidying up at the end.
#pragma once

#include <string_view>

#include "screen.h"

namespace runtime::console {

// Records whether standard input and output are the console and the width
// in use, and starts from a fresh screen in the start colour. Every run
// calls it once before the main module; tests call it to begin again.
void startConsole();

bool inputIsConsole();
bool outputIsConsole();

// The run's reports and prompts: characters in the start colour, with no
// fit check, so that they follow a redirection of standard output.
void writeReportText(std::string_view text);
void writeReportLineEnd();

// Gives the terminal its default rendition back if something else was
// drawn last.
void endConsole();

// The screen model and the redirected output column, for tests.
const Screen& screenModel();
int outputColumn();

}  // namespace runtime::console
