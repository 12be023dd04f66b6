#include <QImage>
#include <QWidget>
