// Compiled with the instruction set on the whole file, as the kernels once
// were: the inline function below, whose address is taken, is emitted as a
// weak copy of AVX2 code, which the kernel-object check must reject.
inline float isaLeakProbe(float a, float b) {
    return a * b + 1.0F;
}

extern float (*const isaLeakProbeAddress)(float, float);
float (*const isaLeakProbeAddress)(float, float) = &isaLeakProbe;
