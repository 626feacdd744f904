// The Display menu's commands: each writes a listing of a loaded
// configuration object into the trace, then ends one more line. An object
// that was never made lists nothing.
#pragma once

void DisplayOutdef();
void DisplayLogFiles();
void DisplayDictionary();
