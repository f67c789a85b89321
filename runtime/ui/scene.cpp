#include "ui/scene.h"

#include <QPainter>

namespace velm_ui {

struct Scene::Impl {
    QPainter* painter;
};

Scene::Scene(QPainter& painter) : impl_(std::make_unique<Impl>(Impl{&painter})) {}
Scene::~Scene() = default;

void Scene::fill_rect(const Rect&, paint::Color) {}
void Scene::stroke_rect(const Rect&, double, paint::Color) {}
void Scene::fill_rounded_rect(const Rect&, double, paint::Color) {}
void Scene::stroke_rounded_rect(const Rect&, double, double, paint::Color) {}
void Scene::line(Point, Point, double, paint::Color) {}
void Scene::fill_circle(Point, double, paint::Color) {}
void Scene::stroke_circle(Point, double, double, paint::Color) {}
void Scene::push_layer(const Rect&, double) {}
void Scene::pop_layer() {}
int Scene::layer_depth() const {
    return 0;
}
void Scene::finish() {}
QPainter& Scene::painter() {
    return *impl_->painter;
}

}  // namespace velm_ui
