// The shared file chooser of the commands, the main window's title, and the word splitter
// of typed lists.
#pragma once

#include <string>
#include <vector>

extern int gChooserFilterIndex;

// Shows the file chooser for several files; returns how many were chosen (0 = cancelled).
// The filter is in the toolkit's form ("Name\t*.ext\n...").
int chooseFiles(const std::string& filter, const std::string& title);
// Path number i of the last choice, counted from 1; empty when out of range.
std::string chosenFile(int i);

void setWindowTitleSuffix(const std::string& suffix);
// The title the main window carries now (also kept while no window exists).
const std::string& currentWindowTitle();
std::vector<std::string> splitWords(const std::string& text);
