// Growing, jittered pauses between rounds of failed attempts: each pause is
// drawn from [max(floor, ceiling / 2), ceiling], the ceiling starting at twice
// the floor and doubling per failed round up to the cap. Draws go through the
// random seam so tests can pin them.
#pragma once

#include <chrono>

namespace common {

class Backoff {
 public:
  using Ms = std::chrono::milliseconds;
  // `floor` is the shortest pause, `cap` the longest; floor <= cap.
  Backoff(Ms floor, Ms cap) : floor_(floor), cap_(cap) {}

  // The pause after one more failed round.
  Ms Next();
  // After a success: the next pause starts from the floor again.
  void Reset() { rounds_ = 0; }
  int Rounds() const { return rounds_; }

 private:
  Ms floor_;
  Ms cap_;
  int rounds_ = 0;
};

}  // namespace common
