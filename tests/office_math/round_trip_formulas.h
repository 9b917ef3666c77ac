#pragma once
// Formulas that go out to Word and come back: each LaTeX formula and what
// the import reads back from the Office Math the export writes for it (see
// round_trip_test.cpp for the import's spelling). The DOCX export's tests
// read the same formulas through pandoc.

namespace office_math {

struct Trip {
  const char* latex;
  const char* back;
};

constexpr Trip kTrips[] = {
    // Fractions and roots.
    {R"(\frac{a}{b})", R"(\frac{a}{b})"},
    {R"(\dfrac{x+1}{x-1})", R"(\frac{x+1}{x-1})"},
    {R"(\sqrt{\frac{1}{2}})", R"(\sqrt{\frac{1}{2}})"},
    {R"(\sqrt[3]{x+1})", R"(\sqrt[3]{x+1})"},
    {R"(\sqrt[n]{x^n})", R"(\sqrt[n]{x^{n}})"},
    {R"(\binom{n}{k})", R"(\binom{n}{k})"},
    // Scripts.
    {R"(x^2)", R"(x^{2})"},
    {R"(x_i)", R"(x_{i})"},
    {R"(x_i^2)", R"(x_{i}^{2})"},
    {R"(10^{-3})", R"(10^{-3})"},
    {R"(e^{i\pi})", R"(e^{i\pi})"},
    // Sums, products and integrals with limits.
    {R"(\sum_{i=1}^{n} i^2)", R"(\sum_{i=1}^{n}i^{2})"},
    {R"(\prod_{k=1}^{n} k)", R"(\prod_{k=1}^{n}k)"},
    {R"(\int_0^1 f(x)\,dx)", R"(\int_{0}^{1}f\left(x\right)dx)"},
    {R"(\oint_C F)", R"(\oint_{C}F)"},
    {R"(\lim_{n \to \infty} a_n)", R"(\lim_{n\to\infty}a_{n})"},
    // Matrices and cases.
    {R"(\begin{matrix} a & b \\ c & d \end{matrix})", R"(\begin{matrix}a & b \\ c & d\end{matrix})"},
    {R"(\begin{pmatrix} a & b \\ c & d \end{pmatrix})", R"(\left(\begin{matrix}a & b \\ c & d\end{matrix}\right))"},
    {R"(\begin{bmatrix} 1 & 0 \\ 0 & 1 \end{bmatrix})", R"(\left[\begin{matrix}1 & 0 \\ 0 & 1\end{matrix}\right])"},
    {R"(\begin{vmatrix} a & b \\ c & d \end{vmatrix})", R"(\left|\begin{matrix}a & b \\ c & d\end{matrix}\right|)"},
    {R"(\begin{cases} x & x \geq 0 \\ -x & x < 0 \end{cases})",
     R"(\begin{cases}x & x\geq0 \\ -x & x<0\end{cases})"},
    // Aligned rows, with and without the environment.
    {R"(\begin{aligned} a &= b + c \\ d &= e \end{aligned})", R"(\begin{aligned}a=b+c \\ d=e\end{aligned})"},
    {R"(a \\ b)", R"(\begin{aligned}a \\ b\end{aligned})"},
    // Delimiter pairs.
    {R"(\left\langle x, y \right\rangle)", R"(\left\langle x,y\right\rangle)"},
    {R"(\left( \frac{a}{b} \right))", R"(\left(\frac{a}{b}\right))"},
    {R"(\left[ 0, 1 \right))", R"(\left[0,1\right))"},
    {R"(\left\{ x \right\})", R"(\left\{x\right\})"},
    {R"(\left. \frac{a}{b} \right|)", R"(\left.\frac{a}{b}\right|)"},
    {R"(\left\lfloor x \right\rfloor)", R"(\left\lfloor x\right\rfloor)"},
    {R"(\left\| v \right\|)", R"(\left\|v\right\|)"},
    {R"(\partial \varepsilon)", R"(\partial\varepsilon)"},
    {R"(\hat{u}_i^2)", R"(\hat{u}_{i}^{2})"},
    {R"(\dot{x} + \ddot{y})", R"(\dot{x}+\ddot{y})"},
    {R"(\mathbf{x} \cdot \mathrm{d}t)", R"(\mathbf{x}\cdot\mathrm{d}t)"},
    {R"(f(x) = x^2 + 1)", R"(f\left(x\right)=x^{2}+1)"},
    // Accents, bars, braces and boxes.
    {R"(\vec{v})", R"(\vec{v})"},
    {R"(\hat{x})", R"(\hat{x})"},
    {R"(\bar{x})", R"(\bar{x})"},
    {R"(\overline{AB})", R"(\overline{AB})"},
    {R"(\underline{x})", R"(\underline{x})"},
    {R"(\overbrace{a+b})", R"(\overbrace{a+b})"},
    {R"(\underbrace{a+b})", R"(\underbrace{a+b})"},
    {R"(\boxed{E = mc^2})", R"(\boxed{E=mc^{2}})"},
    // Text and symbols.
    {R"(x \text{ if } y)", R"(x\text{if}y)"},
    {R"(\alpha + \beta = \gamma)", R"(\alpha+\beta=\gamma)"},
    {R"(a \times b)", R"(a\times b)"},
    {R"(x \leq y \neq z)", R"(x\leq y\neq z)"},
    {R"(\frac{\partial f}{\partial x})", R"(\frac{\partial f}{\partial x})"},
    {R"(\mu m \pm 1)", R"(\mu m\pm1)"},
    {R"(100 \%)", R"(100\%)"},
    {R"(\{a, b\})", R"(\{a,b\})"},
};

}  // namespace office_math
