#pragma once
// What a worker thread calls each time it is woken.

class ThreadCallback {
 public:
  virtual void DoCallback() = 0;

 protected:
  ~ThreadCallback() = default;
};
