// Where the random numbers of a round come from. The rules draw every number
// through this interface: the game from its one generator (or, in tests, from
// scripted numbers), a re-play from a generator of its own.
#pragma once

class RandomDraws {
  public:
    // The next number, 0 to 2147483647.
    virtual int next() = 0;

  protected:
    RandomDraws() = default;
    RandomDraws(const RandomDraws &) = default;
    RandomDraws &operator=(const RandomDraws &) = default;
    ~RandomDraws() = default;
};
