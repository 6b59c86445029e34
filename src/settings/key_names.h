// The keys by name, as the settings file and the Options screen write them:
// SFML's names for them ("A", "Num1", "Space", "Up", "LShift", "F5", ...).
#pragma once

#include <SFML/Window/Keyboard.hpp>
#include <string>

// The name of `key`; "Unknown" for a key SFML cannot tell.
std::string key_name(sf::Keyboard::Key key);

// The key called `name`, in any mix of cases. False, leaving `key` alone, for
// a name no key has.
bool key_from_name(const std::string &name, sf::Keyboard::Key &key);
