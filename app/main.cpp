#include <QCoreApplication>

#include "app/folders.h"
#include "app/startup.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  vantrel::Core core = vantrel::startCore(vantrel::configDir());
  vantrel::shutdownCore(core);
  return 0;
}
