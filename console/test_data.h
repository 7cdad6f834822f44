// The test data the window offers: five test patients and five test medicines,
// with the captions of their radio buttons.
#pragma once

#include <array>
#include <string_view>

#include "console/form_view.h"

namespace quenlar {

struct TestChoice {
  Control control;
  std::string_view caption;
};

inline constexpr std::array<TestChoice, 5> kTestPatients{{
    {Control::RadioButton1, "555.555.553-93"},
    {Control::RadioButton2, "777.777.773-43"},
    {Control::RadioButton3, "888.888.882-92"},
    {Control::RadioButton4, "888.888.887-05"},
    {Control::RadioButton5, "999.999.994-84"},
}};

// Each caption ends with one blank; its first 13 characters are the barcode.
inline constexpr std::array<TestChoice, 5> kTestMedicines{{
    {Control::RadioButton11, "7899095201484 GLICEFOR 850 MG COM CT 03 BL X 10 "},
    {Control::RadioButton12, "7899095201781 GLICAMIN 5 MG COM CT 02 BL X 15 "},
    {Control::RadioButton13, "7898331960390 LABOPRIL 25MG COMP CX 3 BL X 10 "},
    {Control::RadioButton14, "7896523206486 METFORMED 500 MG CT 2 BL X 15 "},
    {Control::RadioButton15, "7899095200067 CAPOX 25 MG COMP. CT 02 BL X 15 "},
}};

}  // namespace quenlar
