// The parts of the module, each in its own source file.
#ifndef TARNO_PYTHON_BINDINGS_H
#define TARNO_PYTHON_BINDINGS_H

#include <pybind11/pybind11.h>

namespace tarnopy {

void addPlp(pybind11::module_& m);      // plp.cpp: featplp's analysis
void addNetwork(pybind11::module_& m);  // network.cpp: netrun's network
void addDecoder(pybind11::module_& m);  // decoder.cpp: lnadecode's search
void addStreams(pybind11::module_& m);  // streams.cpp: readers and writers
void addWords(pybind11::module_& m);    // words.cpp: lnawords' search

}  // namespace tarnopy

#endif
