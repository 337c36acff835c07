#pragma once
// Stand-in for the keyboard tap gate until it is built: installs nothing and journals the call
// ("stub.install_tap_gate").
namespace stagefire {

void InstallTapGate();

}  // namespace stagefire
