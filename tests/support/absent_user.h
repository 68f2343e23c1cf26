// Nobody sits at the Windows test programs: every password dialog that comes
// up is answered with "Skip Archive", in this process or in a program it
// started, the way the Linux tests run without a terminal to ask on. A test
// that answers the dialog itself holds a DialogAnsweredByTest while it does.
#pragma once

namespace testing_support {

class DialogAnsweredByTest {
 public:
  DialogAnsweredByTest();
  ~DialogAnsweredByTest();
  DialogAnsweredByTest(const DialogAnsweredByTest&) = delete;
  DialogAnsweredByTest& operator=(const DialogAnsweredByTest&) = delete;
};

}  // namespace testing_support
