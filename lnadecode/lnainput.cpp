/*
 * Reads a priors file line by line through forEachDataLine, checks each "phone prior" line against
 * the phone set in order, and stores the natural log of each prior. A bad line, a misordered phone
 * or a wrong count ends the process with the file's name.
 */
#include "lnadecode/lnainput.h"

#include <cmath>

#include "lnadecode/phonefiles.h"
#include "slib/slib.h"

std::vector<float> readLogPriors(const char* name, const std::vector<std::string>& phones) {
  std::vector<float> logPrior;
  forEachDataLine(
      name, "priors", [&](std::istringstream& fields, const std::string& line, int lineNo) {
        std::string phone;
        double prior = 0;
        // The negated test also rejects NaN, and it rejects any prior of 0 or above 1.
        if (!(fields >> phone >> prior) || !(prior > 0.0 && prior <= 1.0))
          Spanic("%s:%d: expected \"phone prior\" with 0 < prior <= 1, got: %s\n", name, lineNo,
                 line.c_str());
        // The number of lines already accepted picks the phone this line must name.
        const size_t i = logPrior.size();
        if (i >= phones.size() || phone != phones[i])
          Spanic("%s:%d: phone \"%s\" where the phone set has %s\n", name, lineNo, phone.c_str(),
                 i < phones.size() ? ("\"" + phones[i] + "\"").c_str() : "no more phones");
        logPrior.push_back(static_cast<float>(std::log(prior)));
      });
  // Fewer lines than phones can only be caught here, after the whole file.
  if (logPrior.size() != phones.size())
    Spanic("%s: %zu priors for a phone set of %zu phones\n", name, logPrior.size(), phones.size());
  return logPrior;
}
