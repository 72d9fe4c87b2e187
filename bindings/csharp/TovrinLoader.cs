// The part of the binding that the NuGet package adds: on Windows, before the
// first call into the library, it loads tovrin.dll for the running process
// from x86\ or x64\ beside this assembly (or the application), where the
// package's targets file puts both for .NET Framework projects. Once loaded
// by its full path, the module is what [DllImport("tovrin")] binds to. Where
// there is no such folder (.NET, which takes the DLL from
// runtimes\<rid>\native\) and on other systems, the runtime's own search
// finds the library as usual.
using System;
using System.Diagnostics.CodeAnalysis;
using System.IO;
using System.Runtime.InteropServices;

public static partial class Tovrin
{
    static Tovrin()
    {
        TovrinLoader.LoadForThisProcess();
    }
}

internal static class TovrinLoader
{
    [DllImport("kernel32", CharSet = CharSet.Unicode, SetLastError = true)]
    private static extern IntPtr LoadLibraryW(string path);

    [UnconditionalSuppressMessage("SingleFile", "IL3000",
        Justification = "An empty location (single-file, Native AOT) is skipped for the application's folder.")]
    internal static void LoadForThisProcess()
    {
        if (!RuntimeInformation.IsOSPlatform(OSPlatform.Windows))
        {
            return;
        }
        string folder;
        switch (RuntimeInformation.ProcessArchitecture)
        {
            case Architecture.X86:
                folder = "x86";
                break;
            case Architecture.X64:
                folder = "x64";
                break;
            default:
                return; // no DLL of ours is built for this processor
        }
        // The assembly's own folder first: a plug-in's x86\ and x64\ lie
        // beside it, not beside the application. An assembly loaded from
        // memory or a single-file bundle has no location.
        // (.NET Framework's Path.GetDirectoryName refuses the empty string.)
        string location = typeof(Tovrin).Assembly.Location;
        string assemblyFolder = string.IsNullOrEmpty(location) ? null : Path.GetDirectoryName(location);
        foreach (string baseFolder in new[] { assemblyFolder, AppDomain.CurrentDomain.BaseDirectory })
        {
            if (string.IsNullOrEmpty(baseFolder))
            {
                continue;
            }
            string path = Path.Combine(Path.Combine(baseFolder, folder), "tovrin.dll");
            if (!File.Exists(path))
            {
                continue;
            }
            if (LoadLibraryW(path) == IntPtr.Zero)
            {
                throw new DllNotFoundException(
                    "cannot load " + path + " (Windows error " + Marshal.GetLastWin32Error() + ")");
            }
            return;
        }
    }
}

namespace System.Diagnostics.CodeAnalysis
{
    // The trimmer's and the AOT compiler's suppression, which they recognise
    // by name; netstandard2.0 does not define it.
    [AttributeUsage(AttributeTargets.All, Inherited = false, AllowMultiple = true)]
    internal sealed class UnconditionalSuppressMessageAttribute : Attribute
    {
        public UnconditionalSuppressMessageAttribute(string category, string checkId)
        {
            Category = category;
            CheckId = checkId;
        }

        public string Category { get; }

        public string CheckId { get; }

        public string Justification { get; set; }
    }
}
