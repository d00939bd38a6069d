#include "app/imaging_session_api.h"

namespace tessaline {

namespace {
class ProgramImagingSession : public ImagingSessionApi {
 public:
  bool Start() override { return true; }
  void Stop() override {}
};
}  // namespace

std::unique_ptr<ImagingSessionApi> MakeImagingSession() {
  return std::make_unique<ProgramImagingSession>();
}

}  // namespace tessaline
