#include "devuvo_z_avezirod/src/devuvo_z_avezirod.h"

namespace devuvo_z_avezirod {

void Initialize(const Profile&, rex::system::IGraphicsSystem*, rex::ui::Window*, const std::filesystem::path&) {}

const char* VersionText() {
    return "DevuvoZAvezirod 0.7 (--devuvo_z_avezirod draws with DevuvoZAvezirod, the Xenos path otherwise; "
           "trace and observer)";
}

}  // namespace devuvo_z_avezirod
