#pragma once
// The tests' one main queue under its older name: time moves only when the test advances it,
// and sockets are read when the test runs the queue.

#include "PollMainQueue.h"

namespace vantora::test {

using ManualMainQueue = PollMainQueue;

}  // namespace vantora::test
