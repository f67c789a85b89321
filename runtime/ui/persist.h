// The launch descriptor's persistence hook: the workspace folder (velm_crdt::Workspace) as the
// window's document store.
#pragma once

#include <memory>
#include <string>

#include "ui/document_store.h"
#include "ui/launch.h"

namespace velm_ui::persist {

// Opens the request's folder (launch::workspace_folder of its application id when it names
// none); nullptr with `error` set when the folder can be neither created nor read.
std::unique_ptr<launch::DocumentStore> open(const launch::PersistRequest& request,
                                            std::string& error);

}  // namespace velm_ui::persist
