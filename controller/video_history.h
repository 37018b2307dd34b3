#pragma once

#include <memory>
#include <string>
#include <vector>

#include "controller/controller_feature.h"
#include "pipeline/pipeline.h"
#include "vods/bookkeeping.h"

namespace vantrel {

// The VODs Vantrel has handled, and forgetting them so that a run takes them again. Forgetting
// is refused while a run may be adding to the download archive.
//
// Threading: see ControllerFeature.
class VideoHistory : public ControllerFeature {
  Q_OBJECT

 public:
  explicit VideoHistory(std::shared_ptr<Pipeline> pipeline, QObject* parent = nullptr);

  Result<std::vector<ProcessedVod>> processedVideos() const;
  Result<void> forget(const std::string& id);
  // Forgets every VOD.
  Result<void> resetArchive();

 private:
  std::shared_ptr<Pipeline> pipeline_;
};

}  // namespace vantrel
