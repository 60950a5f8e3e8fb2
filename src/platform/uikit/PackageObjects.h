// What the toolkit builds from a package's component item besides components and the child kinds
// of Component.h: the children it only keeps by name (Toolkit::CreateObject, PackageObjects.cpp).
#pragma once

#include <string>

#include "platform/uikit/Element.h"

namespace qor::uikit {

// An image, movie clip, graph, group, slider or scroll bar child: nothing is drawn here, so the
// toolkit keeps its object kind and the url of the item it shows (empty: none).
class PlainObject : public Element {
public:
    PlainObject(std::string name, int objectKind, std::string sourceUrl)
        : Element(std::move(name)), objectKind_(objectKind), sourceUrl_(std::move(sourceUrl)) {}
    int objectKind() const noexcept { return objectKind_; }
    const std::string& sourceUrl() const noexcept { return sourceUrl_; }

private:
    int objectKind_;         // ObjectKind (Package.h)
    std::string sourceUrl_;  // "ui://" + package id + item id; empty: built in
};

}  // namespace qor::uikit
