// One object per thread whose destructor matters, in place of a thread_local object with one:
// MinGW frees a thread's thread_local storage before it runs the thread_local destructors, which
// then work on freed memory (that another thread may own by then). Here the object lives on the
// heap and a thread-specific key hands it to its destructor when the thread ends; nothing of the
// thread's thread_local storage is needed for that.
#pragma once

#include <pthread.h>

namespace kestrano::base {

// Meant for objects of static storage duration (a function's static, say), which live until the
// process ends: the key is never deleted.
template <class T>
class PerThread {
 public:
  PerThread() : made_(pthread_key_create(&key_, &destroy) == 0) {}
  PerThread(const PerThread&) = delete;
  PerThread& operator=(const PerThread&) = delete;

  // The calling thread's object, made on its first use. Used again after its destruction (by a
  // later destructor of the ending thread), it is made anew and destroyed in the next round of
  // the thread's key destructors.
  T& get() {
    if (!made_) {
      // No key left in the process: the object is never destroyed (a leak per thread).
      thread_local T* kept = new T();
      return *kept;
    }
    if (void* object = pthread_getspecific(key_))
      return *static_cast<T*>(object);
    T* object = new T();
    pthread_setspecific(key_, object);
    return *object;
  }

 private:
  static void destroy(void* object) { delete static_cast<T*>(object); }

  pthread_key_t key_{};
  bool made_;
};

}  // namespace kestrano::base
