// The high-score client: the exchanges with the Hall of Fame server.
#pragma once

#include <string>
#include <vector>

#include "main.h"

// The decimal text of an int.
std::string itos(int value);

// The serialised text of a JSON string, without its quotes, narrowed byte by byte.
std::string wstos(const std::wstring &to_convert);

// Asks the server whether `score` earns a place in the Hall of Fame.
bool is_highscore(int score);

// Submits a name with its score.
void send_score(std::string name, int score);

// Fetches the Hall of Fame list.
std::vector<Score> get_scores();
