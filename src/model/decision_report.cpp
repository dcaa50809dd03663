/*
 * Prints the parameters under their names, and a solved decision table as a text chart with energy
 * upwards and time rightwards.
 */
#include "model/decision_report.h"

namespace settle {

void write_matrix_header(std::FILE* stream, const ModelParameters& p) {
  std::fputs("lamda_ad lamda_bio rho1 rho2 delta gamma phi adults sigma_ad biofilmed sigma_bio\n",
             stream);
  std::fprintf(stream, "%8.3lg%10.3lg%5.2lg%5.2lg%5.2lg%5.2lg%4.2lg%7.2lg%9.2lg%11.2lg%11.3lg\n",
               p.lamda_ad, p.lamda_bio, p.rho1, p.rho2, p.delta, p.gamma, p.phi, p.adults,
               p.sigma_ad, p.biofilmed, p.sigma_bio);
}

void print_decision_chart(std::FILE* stream, const DecisionTable& table) {
  std::fputs("Energy    \n", stream);
  for (int x = XMAX; x >= 0; --x) {
    // This label is five characters wide, so step t lands in column 5 + t, which both axis lines
    // count on.
    std::fprintf(stream, "  %2i ", x);
    for (int t = 0; t < TMAX; ++t) std::fprintf(stream, "%c", table[t][x]);
    std::fprintf(stream, "%c\n", table[TMAX][x]);
  }
  std::fputs("     0", stream);
  for (int t = 1; t < TMAX; ++t) std::fprintf(stream, "%i", t % 10);
  std::fprintf(stream, "%i\n", 0);
  // Five blanks for the label and ten for steps 0 to 9, so step 10 gets its 1 below its 0.
  std::fputs("               ", stream);
  for (int t = 10; t < TMAX; ++t) std::fprintf(stream, "%i", t / 10);
  std::fprintf(stream, "%i\n", TMAX / 10);
  std::fputs("\t\t\tTIME", stream);
}

}  // namespace settle
