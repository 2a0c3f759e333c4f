// Growing, fully jittered pauses between failed attempts: each pause is drawn
// from [floor, ceiling], the ceiling starting at `first` and doubling per
// failed attempt up to the cap. A whole fleet that failed in the same second
// thus spreads its next attempts over the whole ceiling instead of meeting in
// its upper half. Draws go through the random seam so tests can pin them.
#pragma once

#include <chrono>

namespace common {

class Backoff {
 public:
  using Ms = std::chrono::milliseconds;
  // `floor` is the shortest pause (it keeps pinned or unlucky draws from
  // spinning), `first` the first ceiling, `cap` the largest;
  // floor <= first <= cap.
  Backoff(Ms floor, Ms first, Ms cap) : floor_(floor), first_(first), cap_(cap) {}

  // The pause after one more failed attempt.
  Ms Next();
  // After a success: the next pause starts from the first ceiling again.
  void Reset() { rounds_ = 0; }
  int Rounds() const { return rounds_; }

 private:
  Ms floor_;
  Ms first_;
  Ms cap_;
  int rounds_ = 0;
};

}  // namespace common
